// The object that carries the precompiled test headers; it defines nothing.
