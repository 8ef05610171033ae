# Where the updater looks for releases and the key their downloads must be signed with. All
# empty by default: such a build never checks for updates and makes no request for them. A
# release build passes its own with -D.
#
# Each endpoint is an HTTPS address of the release manifest, a static JSON file whose path
# ends in "/updates/latest.json". The public key is the release-signing key's public half:
# the base64 text (152 characters) of its two-line key file. The development endpoint is
# tried only by a development build (ZELMO_DEVELOPMENT_BUILD), and only after the production
# one could not be read: a till in a restaurant never takes a development release.
set(ZELMO_UPDATE_ENDPOINT "" CACHE STRING "Release manifest address (production)")
set(ZELMO_UPDATE_DEV_ENDPOINT "" CACHE STRING "Release manifest address (development builds only)")
set(ZELMO_UPDATE_PUBLIC_KEY "" CACHE STRING "Release-signing public key (base64 of the key file)")
option(ZELMO_DEVELOPMENT_BUILD "A development build: also tries the development release manifest and trusts the development server (localhost:3000) as a POS origin" OFF)

foreach(var ZELMO_UPDATE_ENDPOINT ZELMO_UPDATE_DEV_ENDPOINT)
  if(NOT "${${var}}" STREQUAL "" AND NOT "${${var}}" MATCHES "^https://[^\"\\\\ \t\r\n]+/updates/latest\\.json$")
    message(FATAL_ERROR "${var} must be empty or an HTTPS URL ending in /updates/latest.json")
  endif()
endforeach()
if(NOT "${ZELMO_UPDATE_PUBLIC_KEY}" STREQUAL "" AND NOT "${ZELMO_UPDATE_PUBLIC_KEY}" MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZELMO_UPDATE_PUBLIC_KEY must be empty or a base64 text")
endif()
if(ZELMO_DEVELOPMENT_BUILD)
  set(ZELMO_DEVELOPMENT_BUILD_VALUE true)
else()
  set(ZELMO_DEVELOPMENT_BUILD_VALUE false)
endif()
