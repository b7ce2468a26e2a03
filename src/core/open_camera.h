// Opening a camera by id string or by enumeration index. Opening builds the camera object only;
// the device is opened on first need.
#pragma once

namespace orvalix {

class BaseImpl;

// Null: the first enumerated camera; "!", "$" or "@" alone: the first one with that prefix;
// anything else: OpenById. Null when nothing can be opened.
BaseImpl* Open(const char* pszId);

// The camera at this index of a fresh enumeration; null at or beyond the count.
BaseImpl* OpenByIndex(unsigned nIndex);

// An optional prefix ("!" or none: temperature and tint; "$" or "@": RGB gains), then a strict
// camera id; the row is found by product id alone and its factory builds the object.
BaseImpl* OpenById(const char* pszText);

// Enumerates and opens the first camera, with cPrefix (0 for none) in front of its id.
BaseImpl* OpenFirst(char cPrefix);

}  // namespace orvalix
