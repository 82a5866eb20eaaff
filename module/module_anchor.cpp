// The module's code lives in the system's folders; this file only gives the shared library a
// source of its own. Its exports are listed in exports.map.
