#pragma once
// The account profile as the central service keeps it: saved only over the revision the client
// loaded, with the CPF and the birth date checked.
#include <string>

#include <nlohmann/json.hpp>

namespace vantoria_devservice {

// Applies the saved fields {name, birth_date, cpf, revision} to `profile`. A profile with a
// revision is saved only over that revision and gets the next one. Returns the refusal text,
// empty when saved.
std::string save_profile(nlohmann::json& profile, const nlohmann::json& fields);

}  // namespace vantoria_devservice
