// Random version-4 UUIDs in their 36-character lower-case text form.
#pragma once

#include <string>

namespace mirabeam {

std::string make_uuid_v4();

}  // namespace mirabeam
