# The sync folder the user chooses and this computer's name.
list(APPEND SOURCES SettingsSyncFolderTest.cpp)
list(APPEND LIBS tavlo_platform_linux)
