# This computer's product speed, measured with the runtime's kernels.
list(APPEND SOURCES ProductSpeedMeter.cpp)
list(APPEND LIBS tavlo_whisper)
