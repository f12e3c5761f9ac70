#pragma once

// The three touch points with the Vorneth main application, a separate program.

// Whether the main application's local server accepts a connection (blocks up to 100 ms).
bool isMainApplicationRunning();

// Whether the main application has stored the credentials of at least one user.
bool hasStoredCredentials();

// Hands the registration URL to the desktop's handler of the vorneth scheme and asks the
// application to quit, whether or not the URL could be opened.
void launchMainApplication();
