// cartrw: cartridge reads and writes through the cartridge reader/writer.
#include "cartrw/command.h"

int main(int argc, char** argv) {
    return cartrw_main(argc, argv);
}
