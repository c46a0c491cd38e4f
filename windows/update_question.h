#pragma once
// The question whether to install a newer launcher: a small modeless dialog
// over the splash that stores the answer in the worker's UpdateAnswer.
//
// Thread rule: UI thread only. Closing or destroying the dialog without a
// choice answers "no".
struct UpdateAnswer;

// Shows the question unless it is open. `answer` outlives the dialog (the
// worker waits for it).
void ShowUpdateQuestion(UpdateAnswer& answer);
void DestroyUpdateQuestion();
// Whether the dialog is open.
bool UpdateQuestionOpen();
