# The sync folder the user chooses, and this computer's name for the other computers.
list(APPEND SOURCES SettingsSyncFolder.cpp)
