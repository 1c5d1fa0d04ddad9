# Settings of the build. The defaults have the lengths the product fixes and
# resolve nowhere; the end-to-end tests map them to loopback in their own
# sealed world.
set(ZELMO_SERVICE_HOST "chat.zelmo-apps.example" CACHE STRING "Host of the service's web origin")
set(ZELMO_SIGNIN_HOST "accounts.id.example" CACHE STRING "The sign-in provider's account host")
set(ZELMO_MESSENGER_HOSTS "m.zz;msg.example;msgr.example" CACHE STRING
    "The messenger's short-link host, alternative short-link host and web-site host")
set(ZELMO_MAKER_NAME "Zelmo Labs Co" CACHE STRING "The maker's name")
set(ZELMO_LEGAL_COPYRIGHT "Copyright (C) 2026 Zelmo Labs Co. Zelmo AI" CACHE STRING "Legal notice naming the product and the maker")

# The identifier is the service host's labels in reverse order.
string(REPLACE "." ";" _labels "${ZELMO_SERVICE_HOST}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
set(ZELMO_IDENTIFIER "${_reversed}" CACHE STRING "Reverse-domain application identifier")

function(_zelmo_expect_length name value length)
  string(LENGTH "${value}" actual)
  if(NOT actual EQUAL length)
    message(WARNING "${name} is ${actual} characters long (\"${value}\"); the product expects ${length}.")
  endif()
endfunction()
_zelmo_expect_length(ZELMO_SERVICE_HOST "${ZELMO_SERVICE_HOST}" 23)
_zelmo_expect_length(ZELMO_SIGNIN_HOST "${ZELMO_SIGNIN_HOST}" 19)
_zelmo_expect_length(ZELMO_IDENTIFIER "${ZELMO_IDENTIFIER}" 23)
_zelmo_expect_length(ZELMO_MAKER_NAME "${ZELMO_MAKER_NAME}" 13)
list(LENGTH ZELMO_MESSENGER_HOSTS _n)
if(NOT _n EQUAL 3)
  message(FATAL_ERROR "ZELMO_MESSENGER_HOSTS must name exactly three hosts")
endif()
list(GET ZELMO_MESSENGER_HOSTS 0 ZELMO_MESSENGER_HOST_1)
list(GET ZELMO_MESSENGER_HOSTS 1 ZELMO_MESSENGER_HOST_2)
list(GET ZELMO_MESSENGER_HOSTS 2 ZELMO_MESSENGER_HOST_3)
_zelmo_expect_length(ZELMO_MESSENGER_HOSTS "${ZELMO_MESSENGER_HOST_1}" 4)
_zelmo_expect_length(ZELMO_MESSENGER_HOSTS "${ZELMO_MESSENGER_HOST_2}" 11)
_zelmo_expect_length(ZELMO_MESSENGER_HOSTS "${ZELMO_MESSENGER_HOST_3}" 12)

# The tests' sealed world maps these names to loopback.
file(WRITE "${CMAKE_BINARY_DIR}/test-settings.json"
"{\"service_host\": \"${ZELMO_SERVICE_HOST}\", \"signin_host\": \"${ZELMO_SIGNIN_HOST}\", \
\"messenger_hosts\": [\"${ZELMO_MESSENGER_HOST_1}\", \"${ZELMO_MESSENGER_HOST_2}\", \"${ZELMO_MESSENGER_HOST_3}\"], \
\"identifier\": \"${ZELMO_IDENTIFIER}\"}\n")
