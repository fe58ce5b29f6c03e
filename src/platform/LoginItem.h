#pragma once

#include <QString>

// Starting Tavlo when the user logs in. Main thread only.
class LoginItem {
public:
    LoginItem() = default;
    LoginItem(const LoginItem&) = delete;
    LoginItem& operator=(const LoginItem&) = delete;
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Turns starting at login on or off. Returns false with a sentence in `error` when it could not.
    virtual bool setEnabled(bool enabled, QString* error) = 0;
};
