// kavrel-service: runs sing-box for the whole machine on behalf of the desktop program.
#include <string>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
    return kavrel::service::main_entry(std::vector<std::string>(argv + 1, argv + argc));
}
