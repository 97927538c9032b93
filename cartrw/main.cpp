// cartrw: cartridge reads and writes through the cartridge reader/writer,
// from the command line or (cartrw gui) a page in the browser.
#include "cartrw/command.h"
#include "gui/gui.h"

namespace {

int serve_page(int port, const DeviceChoice& device, const std::vector<std::string>& dats,
               bool open_browser) {
    GuiSettings settings;
    settings.port = port;
    settings.device = device;
    settings.dats = dats;
    return gui_run(settings, open_browser);
}

}  // namespace

int main(int argc, char** argv) {
    return cartrw_main(argc, argv, serve_page);
}
