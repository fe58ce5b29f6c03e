# tavlo sync from the command line, in a program of its own: it starts the executable.
tavlo_add_test(test_sync_command SOURCES SyncCommandTest.cpp LIBS tavlo_storage)
target_compile_definitions(test_sync_command PRIVATE TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>")
add_dependencies(test_sync_command tavlo)
