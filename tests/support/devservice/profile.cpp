#include "tests/support/devservice/profile.hpp"

#include <ctime>

namespace vantoria_devservice {
namespace {

using Json = nlohmann::json;

constexpr const char* stale = "Não foi possível concluir a operação no servidor.";
constexpr const char* cpf_length = "CPF inválido. Informe os 11 dígitos.";
constexpr const char* bad_cpf = "CPF inválido.";
constexpr const char* bad_birth_date = "Data de nascimento inválida.";

bool digits(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

// The check digit that follows the first `count` digits: their sum weighted count + 1 down to
// 2, times 10, modulo 11 (10 counts as 0).
int check_digit(const std::string& plain, size_t count) {
    int sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += (plain[i] - '0') * static_cast<int>(count + 1 - i);
    return sum * 10 % 11 % 10;
}

// "ddd.ddd.ddd-dd" or eleven digits whose last two are the check digits of the ones before
// them, not all the same digit (those pass the check but name no one); the stored form is the
// digits. The refusal text, empty when the CPF is valid.
std::string cpf(const std::string& text, std::string& out) {
    std::string plain;
    for (char c : text)
        if (c != '.' && c != '-') plain += c;
    if (plain.size() != 11 || !digits(plain)) return cpf_length;
    if (plain.find_first_not_of(plain[0]) == std::string::npos ||
        check_digit(plain, 9) != plain[9] - '0' || check_digit(plain, 10) != plain[10] - '0')
        return bad_cpf;
    out = plain;
    return {};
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
            if (auto refusal = cpf(saved["cpf"].get<std::string>(), plain); !refusal.empty())
                return refusal;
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
