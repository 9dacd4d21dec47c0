#pragma once

#include <memory>

#include "kavrel/service_update/config.hpp"
#include "update_handler.hpp"

namespace kavrel::service {

// make_update_handler with an explicit configuration (tests verify against a key of their own).
std::shared_ptr<UpdateHandler> make_update_handler(const Paths& paths, Log& log,
                                                   service_update::UpdateConfig config);

// The same install_update handling without the start-up work, for the one-shot elevated mode.
std::shared_ptr<UpdateHandler> make_update_installer(const Paths& paths, Log& log,
                                                     service_update::UpdateConfig config);

}  // namespace kavrel::service
