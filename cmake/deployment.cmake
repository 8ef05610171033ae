# Deployment settings that stand behind the default settings. The values here are invented
# for development; a release build passes its own with -D.
set(ZELMO_DEFAULT_API_URL "https://api.zelmo.invalid/graphql" CACHE STRING "Back-end GraphQL address")
set(ZELMO_DEFAULT_POS_URL "https://pos.zelmo.invalid" CACHE STRING "POS page address")
set(ZELMO_RETIRED_POS_URL "https://old-pos.zelmo.invalid" CACHE STRING "Retired POS page address")
set(ZELMO_DEFAULT_ADMIN_URL "https://admin.zelmo.invalid/graphql" CACHE STRING "Admin back-end address")
set(ZELMO_DEFAULT_ADMIN_KEY "devAdminKey000000000000000000000000000000000000000" CACHE STRING "Admin key (50 letters and digits)")
set(ZELMO_APP_CREDENTIAL "devAppCredential0000000000000000000000000000000000" CACHE STRING "Application credential (50 letters and digits)")

foreach(var ZELMO_DEFAULT_ADMIN_KEY ZELMO_APP_CREDENTIAL)
  string(LENGTH "${${var}}" len)
  if(NOT len EQUAL 50 OR NOT "${${var}}" MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "${var} must be exactly 50 ASCII letters and digits")
  endif()
endforeach()

# The addresses are compared and joined as text, and written into a C++ string literal: each
# must be an HTTPS URL without quotes, backslashes or blanks. The two POS addresses are a scheme
# and a host only, without a trailing "/" (the migration compares the retired one after
# stripping trailing slashes from the stored address).
foreach(var ZELMO_DEFAULT_API_URL ZELMO_DEFAULT_POS_URL ZELMO_RETIRED_POS_URL ZELMO_DEFAULT_ADMIN_URL)
  if(NOT "${${var}}" MATCHES "^https://[^\"\\\\ \t\r\n]+$")
    message(FATAL_ERROR "${var} must be an HTTPS URL")
  endif()
endforeach()
foreach(var ZELMO_DEFAULT_POS_URL ZELMO_RETIRED_POS_URL)
  if(NOT "${${var}}" MATCHES "^https://[^/]+$")
    message(FATAL_ERROR "${var} must be a scheme and host only, without a trailing \"/\"")
  endif()
endforeach()

# Remote pages that may call the POS window's commands: the maker's POS site (this one host)
# and any subdomain of the maker's domain, both over https on the default port. Compared with
# the host of a parsed address, so each must be a lower-case DNS name.
set(ZELMO_POS_ORIGIN_HOST "pos.zelmo.invalid" CACHE STRING "Host of the maker's POS site")
set(ZELMO_POS_ORIGIN_DOMAIN "zelmo.invalid" CACHE STRING "The maker's domain")
foreach(var ZELMO_POS_ORIGIN_HOST ZELMO_POS_ORIGIN_DOMAIN)
  if(NOT "${${var}}" MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
    message(FATAL_ERROR "${var} must be a lower-case DNS name with at least one dot")
  endif()
endforeach()
