#pragma once

// What a failed provider call threw, for assertions.

#include "llm/LLMError.h"

#include <exception>
#include <optional>

// The kind of the LLMError in `error`, or nothing when there is none or it is another exception.
inline std::optional<LLMError::Kind> kindOf(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LLMError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}
