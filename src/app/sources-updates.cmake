# The updater as the application uses it (UpdateControl over UpdateChecker).
list(APPEND SOURCES UpdateService.cpp)
list(APPEND LIBS tavlo_updates)
