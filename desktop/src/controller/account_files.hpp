#pragma once
// The signed-in account's folder in the data root and the state files the flows share in it:
//   installations.json           product id in decimal -> installation folder
//   activation-pending.json      the installations begun and not completed
//   installation-job-<id>.json   the job record of an installation under way
//   installation-ids.json        product id in decimal -> installation identifier
// Every call finds the account folder afresh (checked for links) and reads the files afresh;
// nothing is cached between calls. What one flow alone keeps there (the last destination, the
// backups of instruments, the catalogue picture, the marks) is reached through `file`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/accounts/local_accounts.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::Result;
using vantoria_core::json::Json;

// A view of the account's files: it holds the accounts and the data root of its App, and lives
// no longer than that App.
class AccountFiles {
  public:
    AccountFiles(const accounts::LocalAccounts& accounts, const std::string& root)
        : accounts_(accounts), root_(root) {}

    // The signed-in account's folder in the data root, checked for links on every use.
    Result<std::string> folder() const;
    // A file or folder of the account folder, by its name.
    Result<std::string> file(std::string_view name) const;

    // installations.json.
    Result<Json> locations() const;
    // Records the installation folder of a product, or removes it without a folder.
    Result<void> remember(uint32_t id, const std::optional<std::string>& folder) const;
    // The recorded folder of a product, canonical, existing and in an acceptable place.
    Result<std::string> installed_path(uint32_t id) const;

    // The installations begun and not completed, reconciled with the job records.
    Result<std::vector<uint32_t>> pending() const;
    // Marks (true) or clears (false) the pending mark of a product.
    Result<void> set_pending(uint32_t id, bool flag) const;

    // Whether a job record exists for the product; true while nobody is signed in.
    bool unfinished(uint32_t id) const;
    // The product's job record; the empty object when there is none.
    Result<Json> job_record(uint32_t id) const;
    Result<void> write_job_record(uint32_t id, const Json& record) const;
    // Removes the job record; no record is no error.
    Result<void> remove_job_record(uint32_t id) const;

    // The identifier of the product's installation, when one was made.
    Result<std::optional<std::string>> installation_of(uint32_t id) const;
    // The same, kept when there is none yet: `fresh` where a request already carried it, else a
    // fresh version-4 UUID.
    Result<std::string> ensure_installation(uint32_t id, const std::string& fresh = {}) const;
    // Removes the product's identifier.
    Result<void> drop_installation(uint32_t id) const;

  private:
    // The pending marks as stored, before the job records are taken into account.
    Result<std::vector<uint32_t>> stored_pending() const;
    Result<std::string> job_record_path(uint32_t id) const;

    const accounts::LocalAccounts& accounts_;
    const std::string& root_;
};

}  // namespace vantoria_desktop::controller
