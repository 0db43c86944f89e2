# Turns the updater configuration (config/updater.json, or the file LUMETRA_UPDATER_CONFIG names:
# where the updater looks for releases and the key their packages are signed with) into a C++
# header at configure time, refusing values of the wrong form. No endpoint, or one under .invalid
# (the source tree's placeholder), builds a program without a feed.

# lumetra_updater_config(<json file> <header to write>)
function(lumetra_updater_config json_file header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_file}")
  file(READ "${json_file}" json)
  set(manifest "^https://[A-Za-z0-9._~:/%+-]+/releases/latest/download/latest\\.json$")
  string(JSON count ERROR_VARIABLE err LENGTH "${json}" endpoints)
  if(err OR count GREATER 1)
    message(FATAL_ERROR "updater configuration: `endpoints` must list one address, or none for no feed")
  endif()
  set(endpoint "")
  if(count EQUAL 1)
    string(JSON endpoint GET "${json}" endpoints 0)
    if(NOT endpoint MATCHES "${manifest}")
      message(FATAL_ERROR "updater configuration: endpoint \"${endpoint}\" is not of the form ${manifest}")
    endif()
  endif()
  string(JSON pubkey ERROR_VARIABLE err GET "${json}" pubkey)
  # The base64 text of a minisign public-key file: 152 characters.
  string(REPEAT "[A-Za-z0-9+/]" 148 key_body)
  if(err OR NOT pubkey MATCHES "^${key_body}[A-Za-z0-9+/=][A-Za-z0-9+/=][A-Za-z0-9+/=][A-Za-z0-9+/=]$")
    message(FATAL_ERROR "updater configuration: `pubkey` is not the 152-character base64 of a minisign key file")
  endif()
  set(LM_UPDATER_ENDPOINT "${endpoint}")
  set(LM_UPDATER_PUBKEY "${pubkey}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/updater_config_values.h.in" "${header}" @ONLY)
endfunction()
