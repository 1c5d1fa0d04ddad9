# Warnings are errors in everything we write; third-party headers come in as
# system includes and stay quiet.
function(zelmo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)
endfunction()
