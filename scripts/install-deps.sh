#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build and test set is missing.
# A second run costs nothing: only missing packages reach apt-get.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ qtbase5-dev libqt5svg5-dev libxss-dev clang-format
    # the Wayland idle protocols: the client library, the protocol files, wayland-scanner
    pkg-config libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
    # cards as layer surfaces on Wayland: the library and the toolkit's plugins it needs at run time
    liblayershellqtinterface-dev layer-shell-qt qtwayland5
    # the virtual desktop and its peers
    xvfb xauth x11-utils x11-xserver-utils xcompmgr trayer dbus dbus-x11 dunst
    libnotify-bin xdotool xdg-utils desktop-file-utils imagemagick fonts-roboto libglib2.0-bin
    gsettings-desktop-schemas
    # the notification daemons of the other desktops: Xfce, GNOME (flashback), MATE, LXQt
    xfce4-notifyd notification-daemon mate-notification-daemon lxqt-notificationd
    # a sign-in's reading of autostart entries; Qt's Wayland platform, which a Wayland session picks
    dex qtwayland5
    # the accessibility bus and a screen reader's view of it
    at-spi2-core python3-pyatspi
    # headless Wayland sessions (as another user): sway with its X server, KWin, mutter; keys typed
    # through the compositor's virtual keyboard
    sway xwayland kwin-wayland mutter grim wtype
    # tests with other users, measuring, fuzzing
    util-linux hyperfine time valgrind clang libclang-rt-14-dev
    # the Debian package: dpkg-shlibdeps finds its dependencies, lintian checks it
    dpkg-dev lintian
)
if [[ "${1:-}" == "--runtime" ]]; then
    # Enough to build and run the launcher on a desktop.
    packages=(cmake ninja-build g++ qtbase5-dev libqt5svg5-dev libxss-dev pkg-config libwayland-dev
              libwayland-bin wayland-protocols plasma-wayland-protocols
              liblayershellqtinterface-dev layer-shell-qt qtwayland5 xvfb xauth
              x11-utils xcompmgr trayer dbus dbus-x11 dunst xdg-utils xdotool imagemagick fonts-roboto)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
