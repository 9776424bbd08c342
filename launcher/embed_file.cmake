# Turns a file into a C++ byte array:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -DHEADER=header.h -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(body "")
set(row_digits 32) # sixteen bytes a line
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} ${row_digits} row)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," row "${row}")
  string(APPEND body "    ${row}\n")
  math(EXPR at "${at} + ${row_digits}")
endwhile()
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${source_name}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "extern const unsigned char ${NAME}[] = {\n${body}};\n"
  "extern const int ${NAME}_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
