#include "platform/program_file.h"

namespace mirabeam::platform {

std::filesystem::path program_file(const std::filesystem::path& executable) { return executable; }

}  // namespace mirabeam::platform
