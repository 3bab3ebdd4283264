#include "tests/support/devservice/profile.hpp"

#include <ctime>

namespace vantoria_devservice {
namespace {

using Json = nlohmann::json;

constexpr const char* stale = "Não foi possível concluir a operação no servidor.";
constexpr const char* bad_cpf = "CPF inválido. Informe os 11 dígitos.";
constexpr const char* bad_birth_date = "Data de nascimento inválida.";

bool digits(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// "ddd.ddd.ddd-dd" or eleven digits; the stored form is the digits.
bool cpf(std::string text, std::string& out) {
    std::string plain;
    for (char c : text)
        if (c != '.' && c != '-') plain += c;
    if (plain.size() != 11 || !digits(plain)) return false;
    out = plain;
    return true;
}

// YYYY-MM-DD of a real day, not after today.
bool birth_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::string year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(day)) return false;
    std::tm parts{};
    parts.tm_year = std::stoi(year) - 1900;
    parts.tm_mon = std::stoi(month) - 1;
    parts.tm_mday = std::stoi(day);
    parts.tm_hour = 12;
    std::tm checked = parts;
    time_t when = timegm(&checked);
    if (checked.tm_mday != parts.tm_mday || checked.tm_mon != parts.tm_mon) return false;
    return when <= std::time(nullptr);
}

}  // namespace

std::string save_profile(Json& profile, const Json& fields) {
    if (!fields.is_object()) return stale;
    Json saved = profile.is_object() ? profile : Json::object();
    bool revised = saved.contains("revision") && saved["revision"].is_number_integer();
    if (revised && fields.value("revision", Json()) != saved["revision"]) return stale;
    for (const char* name : {"name", "birth_date", "cpf", "revision"})
        if (fields.contains(name)) saved[name] = fields[name];
    if (revised) {
        if (saved["cpf"].is_string() && !saved["cpf"].get<std::string>().empty()) {
            std::string plain;
            if (!cpf(saved["cpf"].get<std::string>(), plain)) return bad_cpf;
            saved["cpf"] = plain;
        }
        if (saved["birth_date"].is_string() && !saved["birth_date"].get<std::string>().empty() &&
            !birth_date(saved["birth_date"].get<std::string>()))
            return bad_birth_date;
        saved["revision"] = saved["revision"].get<int64_t>() + 1;
    }
    profile = std::move(saved);
    return {};
}

}  // namespace vantoria_devservice
