// kavrel: the GUI program.
#include "app.hpp"

int main(int argc, char** argv) {
    return kavrel::shell::main_entry(argc, argv);
}
