#pragma once
// The sample references an instrument holds, read back through the core's own readers: what a
// test or the journey compares with what the builders wrote or the installation rewrote.
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_test::formats {

// Every sample reference of the instrument's file-name tables, in table order, each as its disk
// parts joined with "/" ("../Samples/kick.wav").
vantoria_core::Result<std::vector<std::string>> sample_references(std::string_view instrument);

}  // namespace vantoria_test::formats
