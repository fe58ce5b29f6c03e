# `tavlo transcribe` on a generated model, end to end: text for a real recording, clear errors and
# exit code 1 for a missing audio file and for a damaged model. Run by CTest with -DTAVLO=…
# -DGENERATOR=… -DTESTDATA=… -DWORK=….
if(NOT EXISTS "${TESTDATA}/audio/jfk.wav" OR NOT EXISTS "${TESTDATA}/models/header-vocab-tiny.en.ggml")
  message(STATUS "skipped: the shared test data is not available")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(env ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/config XDG_DATA_HOME=${WORK}/data)

execute_process(COMMAND "${GENERATOR}" --shape test --seed 3 --out "${WORK}/model.bin"
                         --header "${TESTDATA}/models/header-vocab-tiny.en.ggml" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the model generator failed: ${status}")
endif()

execute_process(COMMAND ${env} "${TAVLO}" transcribe --model "${WORK}/model.bin" --raw --threads 2 "${TESTDATA}/audio/jfk.wav"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}" text)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "transcribe gave status ${status}, text '${text}', errors '${err}'")
endif()

# --no-fallback: one greedy pass per window still gives text.
execute_process(COMMAND ${env} "${TAVLO}" transcribe --model "${WORK}/model.bin" --raw --threads 2 --no-fallback
                        "${TESTDATA}/audio/jfk.wav"
                RESULT_VARIABLE status OUTPUT_VARIABLE once ERROR_VARIABLE err)
string(STRIP "${once}" once)
if(NOT status EQUAL 0 OR once STREQUAL "")
  message(FATAL_ERROR "transcribe --no-fallback gave status ${status}, text '${once}', errors '${err}'")
endif()

execute_process(COMMAND ${env} "${TAVLO}" transcribe --model "${WORK}/model.bin" --raw "${WORK}/missing.wav"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^tavlo transcribe: .*missing.wav")
  message(FATAL_ERROR "a missing file gave status ${status}, errors '${err}'")
endif()

file(WRITE "${WORK}/damaged.bin" "lmgg and then nothing a model needs")
execute_process(COMMAND ${env} "${TAVLO}" transcribe --model "${WORK}/damaged.bin" --raw "${TESTDATA}/audio/jfk.wav"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "the speech model could not be loaded: ")
  message(FATAL_ERROR "a damaged model gave status ${status}, errors '${err}'")
endif()
