#pragma once
// The question whether to install a newer launcher: a small modeless dialog
// that stores the answer in the worker's UpdateAnswer and signals it.
//
// Thread rule: ShowUpdateQuestion from any thread (it hops to the UI thread);
// DestroyUpdateQuestion on the UI thread. Closing or destroying the dialog
// without a choice answers "no".
class DownloadWorker;
struct UpdateAnswer;

void ShowUpdateQuestion(DownloadWorker* worker, UpdateAnswer* answer);
void DestroyUpdateQuestion();
// Whether the dialog is open. UI thread.
bool UpdateQuestionOpen();
