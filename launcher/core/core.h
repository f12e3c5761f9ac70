#pragma once

#include <QObject>

#include <memory>

namespace core {
class CorePrivate;

// The launcher's controller: decides on every tick between quitting, waiting, reminding and
// opening the main application. Everything starts in the constructor.
class Core : public QObject {
    Q_OBJECT
public:
    explicit Core(QObject* parent = nullptr);
    ~Core() override;

    // The tray's "Open Vorneth": opens the main application on its registration page and quits,
    // unless the controller has opened it already.
    void openMainApplication();

private:
    Q_DISABLE_COPY(Core)
    std::unique_ptr<CorePrivate> d;
    friend class CorePrivate;
};

} // namespace core
