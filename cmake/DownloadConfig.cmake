# Turns config/downloads.json (the download addresses and digests) into a C++ header at configure
# time, checking every value's form so that a bad value fails the build rather than a download.
# A placeholder fails too (an all-zero revision or digest, an address under `.invalid`), so the
# program can never ship with a download that cannot work.

set(_lumetra_config_dir "${CMAKE_CURRENT_LIST_DIR}")

# Fails the configuration when `value` (of `key`) is not of the form of `kind`: address (HTTPS
# only, no trailing slash, nothing that would need escaping in C++), repository, revision (a
# 40-digit commit id) or digest (a SHA-256 in lower-case hex).
function(_lumetra_config_check key value kind)
  string(REPEAT "[0-9a-f]" 40 revision)
  string(REPEAT "[0-9a-f]" 64 digest)
  set(address_form "^https://[A-Za-z0-9._~:/%+-]+[^/]$")
  set(repository_form "^[A-Za-z0-9._-]+/[A-Za-z0-9._-]+$")
  set(revision_form "^${revision}$")
  set(digest_form "^${digest}$")
  if(NOT value MATCHES "${${kind}_form}")
    message(FATAL_ERROR
      "downloads configuration: `${key}` = \"${value}\" is not of the form ${${kind}_form}")
  endif()
  if((kind STREQUAL "revision" OR kind STREQUAL "digest") AND value MATCHES "^0+$")
    message(FATAL_ERROR "downloads configuration: `${key}` is a placeholder (all zeros)")
  endif()
  if(kind STREQUAL "address")
    string(REGEX REPLACE "^https://([^/:]+).*$" "\\1" host "${value}")
    string(TOLOWER "${host}" host)
    if(host MATCHES "(^|\\.)invalid$")
      message(FATAL_ERROR
        "downloads configuration: `${key}` is a placeholder (${host} resolves nowhere)")
    endif()
  endif()
endfunction()

function(_lumetra_config_text json key kind out)
  string(JSON value ERROR_VARIABLE err GET "${json}" "${key}")
  if(err)
    message(FATAL_ERROR "downloads configuration: `${key}` is missing")
  endif()
  _lumetra_config_check("${key}" "${value}" ${kind})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# lumetra_download_config(<json file> <header to write>)
function(lumetra_download_config json_file header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
  file(READ "${json_file}" json)
  _lumetra_config_text("${json}" modelHub address LM_MODEL_HUB)
  _lumetra_config_text("${json}" modelRepository repository LM_MODEL_REPOSITORY)
  _lumetra_config_text("${json}" modelRevision revision LM_MODEL_REVISION)
  _lumetra_config_text("${json}" yunetAddress address LM_YUNET_ADDRESS)
  _lumetra_config_text("${json}" sfaceRepository repository LM_SFACE_REPOSITORY)
  _lumetra_config_text("${json}" sfaceRevision revision LM_SFACE_REVISION)
  _lumetra_config_text("${json}" yunetSha256 digest LM_YUNET_SHA256)
  _lumetra_config_text("${json}" sfaceSha256 digest LM_SFACE_SHA256)

  # modelDigests: optional, file path -> SHA-256 for files of the embedding model.
  set(LM_MODEL_DIGESTS "")
  string(JSON count ERROR_VARIABLE err LENGTH "${json}" modelDigests)
  if(NOT err AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON path MEMBER "${json}" modelDigests ${i})
      string(JSON value GET "${json}" modelDigests "${path}")
      if(NOT path MATCHES "^[A-Za-z0-9._/-]+$")
        message(FATAL_ERROR "downloads configuration: modelDigests `${path}` is not a path")
      endif()
      _lumetra_config_check("modelDigests ${path}" "${value}" digest)
      string(APPEND LM_MODEL_DIGESTS "    {\"${path}\", \"${value}\"},\n")
    endforeach()
  endif()
  configure_file("${_lumetra_config_dir}/download_config_values.h.in" "${header}" @ONLY)
endfunction()
