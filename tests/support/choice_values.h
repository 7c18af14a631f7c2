#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "base/choices.h"

namespace kestu::test {

// The value of a choice kept as `text`, for tables of cases written as the
// settings file would write them; a text that names no value fails the test.
template <ChoiceValue T> T choice(const QString& text)
{
    const std::optional<T> value = choice_from_stored<T>(text);
    if (!value) {
        ADD_FAILURE() << "no value is kept as \"" << text.toStdString() << "\"";
        return T{};
    }
    return *value;
}

} // namespace kestu::test
