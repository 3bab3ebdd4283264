# Writes the header with the writer's SHA-256: cmake -DWRITER=<file> -DOUTPUT=<header> -P this.
file(SHA256 "${WRITER}" digest)
file(WRITE "${OUTPUT}.new"
  "#pragma once\n"
  "// Generated when the writer is built: the SHA-256 of the one writer the broker runs.\n"
  "namespace vantoria_broker {\n"
  "inline constexpr const char* writer_digest = \"${digest}\";\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
