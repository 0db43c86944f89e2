// Holds the core event subscriptions of one component: each registers asynchronously, so one
// that settles after the component went away is unsubscribed as soon as it arrives.

export type Unsubscribe = () => void;

export function holdSubscriptions(pending: Promise<Unsubscribe>[]): Unsubscribe {
  let removed = false;
  const active: Unsubscribe[] = [];
  for (const subscription of pending) {
    subscription.then(
      (unsubscribe) => {
        if (removed) unsubscribe();
        else active.push(unsubscribe);
      },
      () => {},
    );
  }
  return () => {
    removed = true;
    for (const unsubscribe of active.splice(0)) unsubscribe();
  };
}
