#pragma once
// The SHA-256 of the writer executable built with this program, as 64 lower-case hexadecimal
// digits. The root broker and the application run no other writer.

namespace system_writer {

const char* built_digest();

}  // namespace system_writer
