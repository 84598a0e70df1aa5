#pragma once
// A confirmation that answers as told and remembers every question it was asked.

#include <string>
#include <string_view>
#include <vector>

#include "platform/confirm.h"

namespace qv::test {

class AnsweringConfirmer final : public platform::Confirmer {
  public:
    explicit AnsweringConfirmer(bool yes = true) : answer(yes) {}
    bool confirm(std::string_view kind) override {
        asked.emplace_back(kind);
        return answer;
    }

    bool answer;
    std::vector<std::string> asked;
};

}  // namespace qv::test
