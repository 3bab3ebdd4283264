# Fixed settings of the build, compiled into a generated header (build_settings.hpp).
set(VT_CENTRAL_BASE "https://central.example.com" CACHE STRING "Base address of the central service")
set(VT_CENTRAL_PUBLIC_KEY "" CACHE STRING "Base64 of the DER of the central service's manifest key as a PKCS#1 RSAPublicKey (empty: none built in)")
set(VT_STORAGE_PREFIX "https://storage.example.com/vantoria-libraries/" CACHE STRING "Object-storage prefix")
set(VT_PURCHASE_URL "https://shop.example.com/" CACHE STRING "Address opened by the purchase link")
set(VT_SOURCE_ROOT "/Volumes/Server/Libraries" CACHE STRING "Local library source folder")
set(VT_LEGACY_KEYCHAIN_SERVICE "com.quellhaven.vantoria-legacy" CACHE STRING "Keychain service name of an earlier release")
set(VT_STARTUP_VOLUME "Macintosh HD" CACHE STRING "Name of the start-up volume in HFS paths")

# WebKit opens its remote inspector to whoever reaches the address in WEBKIT_INSPECTOR_SERVER or
# WEBKIT_INSPECTOR_HTTP_SERVER: with the page and window.ipc. Only the test builds honour them.
option(VT_REMOTE_INSPECTOR "Honour WebKit's remote-inspector variables (test builds only)" OFF)
if(VT_REMOTE_INSPECTOR)
  set(VT_REMOTE_INSPECTOR_VALUE true)
else()
  set(VT_REMOTE_INSPECTOR_VALUE false)
endif()

set(VT_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in" "${VT_GENERATED_DIR}/build_settings.hpp" @ONLY)
