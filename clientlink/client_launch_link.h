#pragma once
// Connects the download worker's client start (launcher/client_launch.h) to
// the client link: closeRequested answers from the application's connection,
// clientStarted hands the new process to the application's ClientMonitor
// (which starts "WaitForClient").
//
// Thread rule: call once on the UI thread before the "Download" thread starts.
void InstallClientLaunchLink();
