#pragma once

#include <memory>

#include "bridge/command_table.hpp"
#include "store/app_file_store.hpp"
#include "store/secret_vault.hpp"

namespace pravel {

// read_app_file, write_app_file, delete_app_file, app_data_dir, protect_secret, reveal_secret,
// secret_protection, secret_protection_notice.
void register_store_commands(CommandTable& table, std::shared_ptr<const AppFileStore> store,
                             std::shared_ptr<const SecretVault> vault);

}  // namespace pravel
