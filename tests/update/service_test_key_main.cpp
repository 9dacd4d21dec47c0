// kavrel-service built for tests: it trusts the throwaway test key, and KAVREL_TEST_STATE_ROOT moves its
// state. Never installed.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.hpp"
#include "test_key.hpp"

int main(int argc, char** argv) {
    auto build = kavrel::service::production_build();
    build.verify_key = kavrel::service::test_release_signer().public_key();
    if (const char* root = std::getenv("KAVREL_TEST_STATE_ROOT")) build.state_root = root;
    return kavrel::service::main_entry(std::vector<std::string>(argv + 1, argv + argc), build);
}
