# The update service's four addresses, fixed when the product is built. The version answer names
# the installer and its checksum, so the API base is the trust anchor: every build but Debug
# refuses one that is not https. Run with -P (and -D SULVO_UPDATE_API_BASE=... -D
# CMAKE_BUILD_TYPE=...) it only checks the given base.

function (sulvo_check_update_api_base base buildType)
    if (NOT base MATCHES "^https?://[^/?#]+$")
        message (FATAL_ERROR "SULVO_UPDATE_API_BASE must be a scheme and a host without a path, not '${base}'")
    endif()
    if (NOT buildType STREQUAL "Debug" AND NOT base MATCHES "^https://")
        message (FATAL_ERROR "SULVO_UPDATE_API_BASE must use https outside Debug builds, not '${base}'")
    endif()
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    sulvo_check_update_api_base ("${SULVO_UPDATE_API_BASE}" "${CMAKE_BUILD_TYPE}")
    return()
endif()

set (SULVO_UPDATE_API_BASE "https://api.pelun.example" CACHE STRING
     "Update service: base of every request to the maker's web service (scheme and host)")
set (SULVO_UPDATE_DOWNLOAD_PAGE "https://pelun.example/sulvo/download" CACHE STRING
     "Update service: the maker's download page")
set (SULVO_UPDATE_DEFAULT_PKG_URL "https://downloads.pelun.example/sulvo/Pelun-sulvo-latest.pkg" CACHE STRING
     "Update service: installer address when no usable one is known")
set (SULVO_UPDATE_DEFAULT_DMG_URL "https://downloads.pelun.example/sulvo/Pelun-sulvo-latest.dmg" CACHE STRING
     "Update service: the disk-image installer, default download address and fallback")

sulvo_check_update_api_base ("${SULVO_UPDATE_API_BASE}" "${CMAKE_BUILD_TYPE}")
