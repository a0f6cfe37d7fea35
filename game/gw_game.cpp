// gw-game: the process entry; everything else starts in program_main.
#include "shell/main.hpp"

int main(int argc, char** argv) { return gw::game::program_main(argc, argv); }
