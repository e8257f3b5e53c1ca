/*
 * Switches and copies the text table in force through its guarded pointer.
 */
#include "core/app/app_state.h"

namespace mirabeam {

void set_language(AppState& state, std::string_view locale) { state.texts.set(&texts_for_locale(locale)); }

I18nTexts current_texts(const AppState& state) { return *state.texts.get(); }

}  // namespace mirabeam
