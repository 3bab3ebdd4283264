# Writes the source that carries the writer's SHA-256:
#   cmake -DWRITER=<file> -DOUTPUT=<source> -P digest.cmake
file(SHA256 "${WRITER}" digest)
file(WRITE "${OUTPUT}.new"
  "// Generated when the writer is built: the SHA-256 of the one writer privileged steps run.\n"
  "#include \"writer/digest.hpp\"\n"
  "const char* system_writer::built_digest() {\n"
  "    return \"${digest}\";\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
