#include <cmath>

#include "core/src/result/page_text.hpp"
#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

namespace {

// A JSON number; a value that is not finite is null.
Json number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Rounded to the nearest whole number, halves away from zero, kept as a floating-point number.
double rounded(double percent) {
    return std::round(percent);
}

const char* download_message(const std::string& phase) {
    if (phase == "retry-download") return "Conexão interrompida · tentando novamente"_tr;
    if (phase == "verify-cache") return "Verificando arquivos já baixados"_tr;
    return "Baixando arquivos";
}

const char* local_message(const std::string& phase) {
    if (phase == "scan") return "Verificando arquivos";
    if (phase == "index") return "Indexando";
    return "Copiando arquivos";
}

ProgressCallback pushing(Proxy proxy, std::function<Json(const Progress&)> event) {
    return [proxy = std::move(proxy), event = std::move(event)](Progress record) {
        (void)proxy.post(Emit{event(record)});  // no page left to show it once the loop has ended
    };
}

}  // namespace

Json download_event(uint32_t id, const Progress& record) {
    Json eta = nullptr;
    if (record.speed > 0) {
        uint64_t left = record.bytes > record.total ? 0 : record.total - record.bytes;
        eta = number(static_cast<double>(left) / record.speed);
    }
    return {{"type", "progress"},
            {"id", id},
            {"percent", number(rounded(record.percent))},
            {"bytes", record.bytes},
            {"total", record.total},
            {"speed", number(record.speed)},
            {"eta", eta},
            {"file", record.file},
            {"phase", record.phase},
            {"message", download_message(record.phase)}};
}

Json local_event(uint32_t id, const Progress& record, bool mapped) {
    double percent = mapped ? record.percent * 0.13 + 85 : record.percent;
    return {{"type", "progress"},
            {"id", id},
            {"percent", number(rounded(percent))},
            {"bytes", record.bytes},
            {"total", record.total},
            {"speed", number(record.speed)},
            {"file", record.file},
            {"phase", record.phase == "index" ? "resave" : record.phase},
            {"message", local_message(record.phase)}};
}

ProgressCallback App::download_progress(uint32_t id) const {
    return pushing(proxy_, [id](const Progress& record) { return download_event(id, record); });
}

ProgressCallback App::local_progress(uint32_t id, bool mapped) const {
    return pushing(
        proxy_, [id, mapped](const Progress& record) { return local_event(id, record, mapped); });
}

}  // namespace vantoria_desktop::controller
