#include "store/store_commands.hpp"

#include "store/secret_text.hpp"

namespace pravel {

void register_store_commands(CommandTable& table, std::shared_ptr<const AppFileStore> store,
                             std::shared_ptr<const SecretVault> vault) {
  table.add("read_app_file", [store](const Args& a) -> CommandResult {
    auto filename = a.text("filename");
    if (!filename) return std::unexpected(filename.error());
    auto text = store->read_app_file(*filename);
    if (!text) return std::unexpected(text.error());
    return *text ? Json(std::move(**text)) : Json();
  });

  table.add("write_app_file", [store](const Args& a) -> CommandResult {
    auto filename = a.text("filename");
    if (!filename) return std::unexpected(filename.error());
    auto content = a.text("content");
    if (!content) return std::unexpected(content.error());
    if (auto written = store->write_app_file(*filename, *content); !written) {
      return std::unexpected(written.error());
    }
    return Json();
  });

  table.add("delete_app_file", [store](const Args& a) -> CommandResult {
    auto filename = a.text("filename");
    if (!filename) return std::unexpected(filename.error());
    if (auto deleted = store->delete_app_file(*filename); !deleted) {
      return std::unexpected(deleted.error());
    }
    return Json();
  });

  table.add("app_data_dir", [store](const Args&) -> CommandResult {
    auto dir = store->app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return Json(path_text(*dir));
  });

  table.add("protect_secret", [vault](const Args& a) -> CommandResult {
    auto plaintext = a.text("plaintext");
    if (!plaintext) return std::unexpected(plaintext.error());
    auto text = protect_secret_text(*vault, *plaintext);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });

  table.add("secret_protection",
            [vault](const Args&) -> CommandResult { return Json(vault->protection_name()); });

  table.add("secret_protection_notice",
            [vault](const Args&) -> CommandResult { return Json(vault->protection_notice()); });

  table.add("reveal_secret", [vault](const Args& a) -> CommandResult {
    auto ciphertext = a.text("ciphertext");
    if (!ciphertext) return std::unexpected(ciphertext.error());
    auto text = reveal_secret_text(*vault, *ciphertext);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
}

}  // namespace pravel
