// Stand-in used while the service is built without its update module.
#include "update_handler.hpp"

namespace kavrel::service {

std::shared_ptr<UpdateHandler> make_update_handler(const Paths&, Log&) {
    return nullptr;
}

}  // namespace kavrel::service
