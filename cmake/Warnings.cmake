# Warnings are errors in everything we write; third-party headers come in as
# system includes and stay quiet.
function(zelmo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)
  # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own string
  # concatenation (GCC bug 105329); the warning is about the library, not us.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
