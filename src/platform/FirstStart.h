#pragma once
// Tells whether this is the program's first start for this user on this computer.
#include <QString>

namespace telvara {

class FirstStart {
public:
    virtual ~FirstStart() = default;
    virtual bool IsFirstStart() const = 0;
    // Remembers that the program has started here once.
    virtual void Remember() = 0;
};

// A marker file in the user's configuration folder ($XDG_CONFIG_HOME/Telvara, usually ~/.config/Telvara).
class MarkerFirstStart : public FirstStart {
public:
    MarkerFirstStart();
    explicit MarkerFirstStart(QString markerPath);
    bool IsFirstStart() const override;
    void Remember() override;
    const QString& MarkerPath() const { return path_; }

private:
    QString path_;
};

} // namespace telvara
