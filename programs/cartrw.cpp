// The cartrw program: the command line (cartrw/) with the page's server
// (gui/) handed in for `cartrw gui`. The one place that knows both front
// ends; neither includes the other.
#include "cartrw/command.h"
#include "gui/gui.h"
#include "jobs/dat_library.h"

namespace {

int serve_page(int port, const DeviceChoice& device, bool open_browser, bool desktop) {
    GuiSettings settings = desktop ? gui_desktop_settings() : GuiSettings{};
    settings.port = port;
    settings.device = device;
    settings.library = dat_library_folder();
    return gui_run(settings, open_browser);
}

}  // namespace

int main(int argc, char** argv) {
    return cartrw_main(argc, argv, serve_page);
}
