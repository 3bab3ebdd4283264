#pragma once
// Messages that many checks give: one constant each, so that each has one wording and one row
// of the translation table.
#include "core/src/result/page_text.hpp"

namespace vantoria_core::messages {

inline constexpr const char* invalid_path = "Caminho inválido"_tr;
// The same refusal as a sentence, as the safe file access and the folder checks give it.
inline constexpr const char* invalid_path_sentence = "Caminho inválido."_tr;
inline constexpr const char* invalid_destination = "Destino inválido"_tr;
inline constexpr const char* invalid_name = "Nome inválido"_tr;
inline constexpr const char* invalid_folder = "Pasta inválida"_tr;
inline constexpr const char* image_too_large = "Imagem excede o limite"_tr;
// The same refusal as a sentence, as the artwork renderer gives it.
inline constexpr const char* image_too_large_sentence = "Imagem excede o limite."_tr;
inline constexpr const char* invalid_hfs_path = "Caminho HFS inválido"_tr;
// The same refusal as a sentence, as the HFS conversion gives it when the path has no address.
inline constexpr const char* invalid_hfs_path_sentence = "Caminho HFS inválido."_tr;

}  // namespace vantoria_core::messages
