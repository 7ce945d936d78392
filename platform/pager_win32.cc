// Windows consoles have no pager a program is shown through by custom:
// tables are shown with their header on every screen instead.

#include "platform/console_device.h"

namespace kvr::platform {

std::unique_ptr<text_output> open_pager(stop_request) { return nullptr; }

}  // namespace kvr::platform
