# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name -DHEADER=h -P EmbedText.cmake
# Writes the file's text as a string constant; split into chunks so that no
# compiler limit on one literal applies.
file(READ "${INPUT}" text HEX)
string(LENGTH "${text}" hex_length)
set(body "")
set(i 0)
while(i LESS hex_length)
  string(SUBSTRING "${text}" ${i} 2 byte)
  string(APPEND body "'\\x${byte}',")
  math(EXPR i "${i} + 2")
  math(EXPR col "${i} % 64")
  if(col EQUAL 0)
    string(APPEND body "\n")
  endif()
endwhile()
math(EXPR length "${hex_length} / 2")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\nnamespace ${NAMESPACE} {\nnamespace {\nconstexpr char data[] = {\n${body}'\\0'};\n}  // namespace\nconst std::string_view ${SYMBOL}(data, ${length});\n}  // namespace ${NAMESPACE}\n")
