// Reads of subsystems this build does not have yet (photo processing,
// templates): they fail at once, and the screens show those sections empty.
export const notInThisBuild = <T,>(name: string): Promise<T> =>
  Promise.reject(new Error(`${name} is not part of this build`));
