#pragma once

namespace tamvid {

// Every action outcome that changes the window's controls. An outcome not listed here
// (a cancelled Open Original Image, any failure reported in a box, Decrypt Image) changes
// none of them; the pictures and the message text change inside the actions themselves.
enum class Outcome {
    StartUp,          // the design state, before the default picture is loaded
    OriginalOpened,   // Open Original Image loaded its file
    MessageLoaded,    // Message loaded its file
    MessageCancelled, // Message's dialog was cancelled
    EncryptCompleted, // Encrypt Image ran to its end
    SaveFinished,     // Save Image saved, or its dialog was cancelled
    ResetCompleted,   // Reset loaded the default picture into all three panes
};

enum class Flag { Keep, On, Off };
enum class Field { Keep, Empty, Path }; // Path: the file path the action passes along

// What one outcome does to the controls: the enabled flags of Encrypt Image and Decrypt
// Image (always together) and of Save Image, the two path fields, the message area and
// the focus. The one place that says what each action enables, disables, sets or clears.
struct StateChange {
    Flag encryptDecrypt = Flag::Keep;
    Flag save = Flag::Keep;
    Field edit1 = Field::Keep;
    Field edit2 = Field::Keep;
    bool clearMemo = false;
    bool focusMemo = false;
};

StateChange stateChangeFor(Outcome outcome);

} // namespace tamvid
