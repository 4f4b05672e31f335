/*
 * Holds the table from each action outcome to the control changes it asks for. It only returns
 * values: the caller applies them and supplies the path wherever a field says Path, so a cancelled
 * message dialog still writes to Edit2.
 */
#include "app/WindowState.h"

namespace tamvid {

StateChange stateChangeFor(Outcome outcome)
{
    //                                    Encrypt,   Save,      Edit1,        Edit2,        Memo1  focus
    switch (outcome) {
    case Outcome::StartUp:          return {Flag::Off,  Flag::Off,  Field::Empty, Field::Empty, true,  true};
    case Outcome::OriginalOpened:   return {Flag::On,   Flag::Keep, Field::Path,  Field::Keep,  false, false};
    case Outcome::MessageLoaded:    return {Flag::Keep, Flag::Keep, Field::Keep,  Field::Path,  false, false};
    case Outcome::MessageCancelled: return {Flag::Keep, Flag::Keep, Field::Keep,  Field::Path,  false, false};
    case Outcome::EncryptCompleted: return {Flag::Keep, Flag::On,   Field::Keep,  Field::Keep,  false, false};
    case Outcome::SaveFinished:     return {Flag::Off,  Flag::Off,  Field::Empty, Field::Empty, false, false};
    case Outcome::ResetCompleted:   return {Flag::Off,  Flag::Off,  Field::Empty, Field::Empty, true,  true};
    }
    // Reached only by a value outside the enumerators; the defaults keep every control as it is.
    return {};
}

} // namespace tamvid
