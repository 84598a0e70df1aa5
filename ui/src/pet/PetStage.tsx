/** The office corner above the rail's stations; the animated companion moves in here later. */
export function PetStage(props: { characterId: string; working: boolean; meditating: boolean }) {
  const mode = props.meditating ? 'meditating' : props.working ? 'working' : 'idle';
  return (
    <div class={`pet-stage ${mode}`} data-character={props.characterId} aria-hidden="true">
      <div class="stage-wall" />
      <div class="stage-floor" />
      <img class="stage-object desk" src="/objects/object_desk.png" alt="" />
      <img class="stage-object plant" src="/objects/object_plant.png" alt="" />
      <img class="stage-object clock" src="/objects/object_wall_clock.png" alt="" />
      <img class="stage-object mug" src="/objects/object_mug.png" alt="" />
    </div>
  );
}
