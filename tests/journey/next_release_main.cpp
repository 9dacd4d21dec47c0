// kavrel built as the next release: the program the journey's update package carries. Never installed for
// users.
#include <utility>

#include "app.hpp"

int main(int argc, char** argv) {
    kavrel::shell::Options build;
    build.version = "1.10.1";
    return kavrel::shell::main_entry(argc, argv, std::move(build));
}
