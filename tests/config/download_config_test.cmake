# Checks cmake/DownloadConfig.cmake: config/downloads.json as it is passes and becomes its header,
# and each kind of bad value, placeholders above all, fails the configuration with its reason.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P download_config_test.cmake
# Each case runs in a cmake of its own (this script again, with CHECK_JSON set), as a failing
# check ends the cmake that runs it.

cmake_minimum_required(VERSION 3.25)

if(DEFINED CHECK_JSON)
  include("${SOURCE_DIR}/cmake/DownloadConfig.cmake")
  lumetra_download_config("${CHECK_JSON}" "${CHECK_HEADER}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(READ "${SOURCE_DIR}/config/downloads.json" real)
set(failures 0)

# Runs the check on `json`; `expected` is empty for a pass, else a text the failure must hold.
function(check name json expected)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(file "${WORK_DIR}/${id}.json")
  file(WRITE "${file}" "${json}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DCHECK_JSON=${file} -DCHECK_HEADER=${WORK_DIR}/${id}.h
      -DSOURCE_DIR=${SOURCE_DIR} -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok FALSE)
  if(expected STREQUAL "")
    if(status EQUAL 0)
      set(ok TRUE)
    endif()
  elseif(NOT status EQUAL 0)
    # cmake wraps the lines of an error: compare with the spaces and line ends folded.
    string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
    string(FIND "${err}" "${expected}" at)
    if(at GREATER -1)
      set(ok TRUE)
    endif()
  endif()
  if(NOT ok)
    message(SEND_ERROR "${name}: expected ${expected} (empty: a pass), got status ${status}: ${err}")
  endif()
endfunction()

check("the configuration as it is" "${real}" "")
file(READ "${WORK_DIR}/the_configuration_as_it_is.h" header)
string(JSON yunet GET "${real}" yunetAddress)
string(FIND "${header}" "kYunetAddress = \"${yunet}\"" at)
string(REGEX MATCHALL "\n    {\"[^\"]+\", \"[0-9a-f]+\"}," digests "${header}")
list(LENGTH digests digest_count)
string(JSON expected_count LENGTH "${real}" modelDigests)
if(at EQUAL -1 OR NOT digest_count EQUAL expected_count)
  message(SEND_ERROR "the header lacks the detector's address or a model digest:\n${header}")
endif()

string(REPEAT "0" 40 zero_revision)
string(REPEAT "0" 64 zero_digest)
# key | value put in | the failure's reason
set(cases
  "modelRevision|\"${zero_revision}\"|`modelRevision` is a placeholder"
  "sfaceRevision|\"${zero_revision}\"|`sfaceRevision` is a placeholder"
  "yunetSha256|\"${zero_digest}\"|`yunetSha256` is a placeholder"
  "sfaceSha256|\"${zero_digest}\"|`sfaceSha256` is a placeholder"
  "yunetAddress|\"https://releases.lumetra.invalid/download/faces-v1/x.onnx\"|releases.lumetra.invalid resolves nowhere"
  "modelHub|\"https://hub.INVALID:443\"|hub.invalid resolves nowhere"
  "yunetAddress|\"http://example.org/x.onnx\"|`yunetAddress` = \"http://example.org/x.onnx\" is not of the form"
  "modelHub|\"https://huggingface.co/\"|is not of the form"
  "sfaceRevision|\"3d70824\"|is not of the form"
  "sfaceRepository|\"opencv\"|is not of the form"
  "modelDigests|{\"onnx/model_q4.onnx\": \"${zero_digest}\"}|`modelDigests onnx/model_q4.onnx` is a placeholder"
  "modelDigests|{\"../model.onnx\\\"\": \"${zero_digest}\"}|is not a path")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 value)
  list(GET parts 2 reason)
  string(JSON json SET "${real}" "${key}" "${value}")
  check("${key} ${value}" "${json}" "${reason}")
endforeach()

string(JSON without REMOVE "${real}" yunetAddress)
check("no detector address" "${without}" "`yunetAddress` is missing")
